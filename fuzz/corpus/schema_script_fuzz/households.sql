--
-- Table structure for table `households`
--

DROP TABLE IF EXISTS `households`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `households` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `house_id` int(11) DEFAULT NULL,
  `household_no` varchar(64) DEFAULT '',
  `head_name` varchar(64) DEFAULT '',
  `remark` varchar(500) DEFAULT '',
  `group_id` int(11) DEFAULT NULL,
  `actual_address` varchar(255) DEFAULT '',
  `is_vacant` tinyint(1) DEFAULT 0,
  `is_separated` tinyint(1) DEFAULT 0,
  `deleted_at` datetime DEFAULT NULL,
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  `updated_at` datetime DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `land_area` decimal(14,6) DEFAULT 0.000000,
  PRIMARY KEY (`id`),
  KEY `idx_house` (`house_id`),
  KEY `idx_group_no` (`group_id`,`household_no`),
  KEY `idx_household_no` (`household_no`),
  KEY `idx_deleted` (`deleted_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

