--
-- Table structure for table `resident_benefits`
--

DROP TABLE IF EXISTS `resident_benefits`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `resident_benefits` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `resident_id` int(11) DEFAULT NULL,
  `household_id` int(11) DEFAULT NULL,
  `id_card` varchar(32) DEFAULT '',
  `name` varchar(64) DEFAULT '',
  `benefit_type` varchar(32) DEFAULT '',
  `benefit_label` varchar(64) DEFAULT '',
  `category` varchar(64) DEFAULT '',
  `amount` decimal(12,2) DEFAULT NULL,
  `unit` varchar(16) DEFAULT '',
  `start_date` date DEFAULT NULL,
  `end_date` date DEFAULT NULL,
  `year` int(11) DEFAULT NULL,
  `source` varchar(32) DEFAULT '',
  `source_ref` varchar(64) DEFAULT '',
  `remark` varchar(500) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_resident` (`resident_id`),
  KEY `idx_id_card` (`id_card`),
  KEY `idx_source_ref` (`source_ref`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

