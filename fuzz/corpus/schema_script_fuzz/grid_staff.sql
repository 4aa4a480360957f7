--
-- Table structure for table `grid_staff`
--

DROP TABLE IF EXISTS `grid_staff`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `grid_staff` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `grid_id` int(11) DEFAULT NULL,
  `user_id` int(11) DEFAULT NULL,
  `is_leader` tinyint(1) DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_grid_staff_grid_user` (`grid_id`,`user_id`),
  KEY `idx_user` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

