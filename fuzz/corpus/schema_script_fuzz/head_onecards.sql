--
-- Table structure for table `head_onecards`
--

DROP TABLE IF EXISTS `head_onecards`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `head_onecards` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `household_id` int(11) DEFAULT NULL,
  `group_name` varchar(64) DEFAULT '',
  `head_name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `card_no` varchar(64) DEFAULT '',
  `bank_account` varchar(64) DEFAULT '',
  `bank_name` varchar(128) DEFAULT '',
  `issue_date` date DEFAULT NULL,
  `status` varchar(32) DEFAULT '',
  `remark` varchar(500) DEFAULT '',
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  `updated_at` datetime DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `resident_id` int(11) DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_household` (`household_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

