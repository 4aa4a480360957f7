--
-- Table structure for table `residents`
--

DROP TABLE IF EXISTS `residents`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `residents` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `household_id` int(11) DEFAULT NULL,
  `name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `gender` varchar(8) DEFAULT '',
  `birth_date` date DEFAULT NULL,
  `relation` varchar(32) DEFAULT '',
  `ethnicity` varchar(32) DEFAULT '',
  `education` varchar(32) DEFAULT '',
  `identity_info` varchar(255) DEFAULT '',
  `work_info` varchar(255) DEFAULT '',
  `remark` varchar(500) DEFAULT '',
  `life_status` varchar(16) DEFAULT '',
  `death_date` date DEFAULT NULL,
  `death_cause` varchar(255) DEFAULT '',
  `death_remark` varchar(500) DEFAULT '',
  `last_household_id` int(11) DEFAULT NULL,
  `deleted_at` datetime DEFAULT NULL,
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  `updated_at` datetime DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_household` (`household_id`),
  KEY `idx_id_card` (`id_card`),
  KEY `idx_name` (`name`),
  KEY `idx_deleted` (`deleted_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

