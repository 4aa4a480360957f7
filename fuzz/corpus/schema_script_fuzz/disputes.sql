--
-- Table structure for table `disputes`
--

DROP TABLE IF EXISTS `disputes`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `disputes` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `title` varchar(255) DEFAULT '',
  `category` varchar(64) DEFAULT '',
  `status` varchar(32) DEFAULT '',
  `household_id` int(11) DEFAULT NULL,
  `resident_id` int(11) DEFAULT NULL,
  `grid_id` int(11) DEFAULT NULL,
  `contact_name` varchar(64) DEFAULT '',
  `contact_phone` varchar(64) DEFAULT '',
  `content` text DEFAULT NULL,
  `result` text DEFAULT NULL,
  `handler_name` varchar(64) DEFAULT '',
  `user_id` int(11) DEFAULT NULL,
  `occur_date` date DEFAULT NULL,
  `close_date` date DEFAULT NULL,
  `remark` varchar(500) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_household` (`household_id`),
  KEY `idx_grid` (`grid_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

