--
-- Table structure for table `farm_subsidies`
--

DROP TABLE IF EXISTS `farm_subsidies`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `farm_subsidies` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `household_id` int(11) DEFAULT NULL,
  `year` int(11) DEFAULT NULL,
  `village` varchar(64) DEFAULT '',
  `group_name` varchar(64) DEFAULT '',
  `household_name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `land_area` decimal(12,4) DEFAULT NULL,
  `planter_name` varchar(64) DEFAULT '',
  `plant_area` decimal(12,4) DEFAULT NULL,
  `early_rice` decimal(12,4) DEFAULT NULL,
  `middle_rice` decimal(12,4) DEFAULT NULL,
  `late_rice` decimal(12,4) DEFAULT NULL,
  `ratoon_rice` decimal(12,4) DEFAULT NULL,
  `subsidy_amount` decimal(12,2) DEFAULT NULL,
  `remark` varchar(500) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_household` (`household_id`),
  KEY `idx_year` (`year`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;

/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;
/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;
/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;
/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;
/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;
/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;

-- Dump completed
