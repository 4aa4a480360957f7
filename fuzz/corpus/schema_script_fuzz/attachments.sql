--
-- Table structure for table `attachments`
--

DROP TABLE IF EXISTS `attachments`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `attachments` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `entity_type` varchar(32) DEFAULT '',
  `entity_id` int(11) DEFAULT NULL,
  `category` varchar(64) DEFAULT '',
  `file_name` varchar(255) DEFAULT '',
  `stored_name` varchar(255) DEFAULT '',
  `mime_type` varchar(128) DEFAULT '',
  `file_size` bigint(20) DEFAULT 0,
  `user_id` int(11) DEFAULT NULL,
  `remark` varchar(500) DEFAULT '',
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_entity` (`entity_type`,`entity_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

