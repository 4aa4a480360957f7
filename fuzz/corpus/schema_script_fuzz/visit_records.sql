--
-- Table structure for table `visit_records`
--

DROP TABLE IF EXISTS `visit_records`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `visit_records` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `household_id` int(11) DEFAULT NULL,
  `resident_id` int(11) DEFAULT NULL,
  `visit_date` date DEFAULT NULL,
  `visit_type` varchar(64) DEFAULT '',
  `reason` varchar(500) DEFAULT '',
  `result` text DEFAULT NULL,
  `next_follow_date` date DEFAULT NULL,
  `staff_name` varchar(64) DEFAULT '',
  `user_id` int(11) DEFAULT NULL,
  `remark` varchar(500) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_household` (`household_id`),
  KEY `idx_resident` (`resident_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

