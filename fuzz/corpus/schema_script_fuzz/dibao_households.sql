--
-- Table structure for table `dibao_households`
--

DROP TABLE IF EXISTS `dibao_households`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `dibao_households` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `household_id` int(11) DEFAULT NULL,
  `head_name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `member_count` int(11) DEFAULT NULL,
  `category` varchar(64) DEFAULT '',
  `monthly_amount` decimal(12,2) DEFAULT NULL,
  `start_date` date DEFAULT NULL,
  `address` varchar(255) DEFAULT '',
  `remark` varchar(500) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_household` (`household_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

