--
-- Table structure for table `party_members`
--

DROP TABLE IF EXISTS `party_members`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `party_members` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `resident_id` int(11) DEFAULT NULL,
  `name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `gender` varchar(8) DEFAULT '',
  `party_branch_id` int(11) DEFAULT NULL,
  `party_branch` varchar(128) DEFAULT '',
  `join_date` date DEFAULT NULL,
  `apply_date` date DEFAULT NULL,
  `activist_date` date DEFAULT NULL,
  `probation_date` date DEFAULT NULL,
  `confirmation_date` date DEFAULT NULL,
  `party_status` varchar(32) DEFAULT '',
  `duty` varchar(64) DEFAULT '',
  `introducer` varchar(128) DEFAULT '',
  `address` varchar(255) DEFAULT '',
  `remark` varchar(500) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_resident` (`resident_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

