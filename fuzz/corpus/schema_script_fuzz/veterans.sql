--
-- Table structure for table `veterans`
--

DROP TABLE IF EXISTS `veterans`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `veterans` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `resident_id` int(11) DEFAULT NULL,
  `name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `gender` varchar(8) DEFAULT '',
  `service_status` varchar(32) DEFAULT '退役军人',
  `enlist_date` date DEFAULT NULL,
  `discharge_date` date DEFAULT NULL,
  `military_type` varchar(64) DEFAULT '',
  `rank_title` varchar(64) DEFAULT '',
  `disability_level` varchar(64) DEFAULT '',
  `merit_info` varchar(500) DEFAULT '',
  `address` varchar(255) DEFAULT '',
  `remark` varchar(500) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_resident` (`resident_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

