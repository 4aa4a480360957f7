--
-- Table structure for table `grid_buildings`
--

DROP TABLE IF EXISTS `grid_buildings`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `grid_buildings` (
  `grid_id` int(11) DEFAULT NULL,
  `building` varchar(128) DEFAULT '',
  UNIQUE KEY `uk_grid_buildings_grid_building` (`grid_id`,`building`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

