-- MySQL dump 10.13  Distrib 8.0.36, for Linux (x86_64)
--
-- Host: localhost    Database: helin
-- ------------------------------------------------------
-- Server version	8.0.36
--
-- The base tables of the register, structure only. A MySQL deployment loads
-- this file into its database; the stand-alone program converts its CREATE
-- TABLE statements for SQLite on the first run. Keep to the forms used here:
-- ids as AUTO_INCREMENT columns, int without unsigned, no full-text keys,
-- unique key names that differ across tables.

/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;
/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;
/*!50503 SET NAMES utf8mb4 */;
/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;
/*!40103 SET TIME_ZONE='+00:00' */;
/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;
/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;
/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;
/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;

--
-- Table structure for table `users`
--

DROP TABLE IF EXISTS `users`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `users` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `username` varchar(64) NOT NULL,
  `password_hash` varchar(255) DEFAULT '',
  `display_name` varchar(64) DEFAULT '',
  `role` varchar(16) DEFAULT 'viewer',
  `status` int(11) DEFAULT 1,
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  `committee_member_id` int(11) DEFAULT NULL,
  `is_reimburse_clerk` tinyint(1) DEFAULT 0,
  `portal_pin_hash` varchar(255) DEFAULT '',
  `token_version` int(11) DEFAULT 0,
  `portal_pin_version` int(11) DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_users_username` (`username`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Table structure for table `houses`
--

DROP TABLE IF EXISTS `houses`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `houses` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `building` varchar(64) DEFAULT '',
  `unit` varchar(32) DEFAULT '',
  `room_no` varchar(32) DEFAULT '',
  `address` varchar(255) DEFAULT '',
  `remark` varchar(500) DEFAULT '',
  `lat` decimal(10,7) DEFAULT NULL,
  `lng` decimal(10,7) DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_building` (`building`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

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

--
-- Table structure for table `tekun_households`
--

DROP TABLE IF EXISTS `tekun_households`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `tekun_households` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `household_id` int(11) DEFAULT NULL,
  `head_name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `support_type` varchar(64) DEFAULT '',
  `monthly_amount` decimal(12,2) DEFAULT NULL,
  `start_date` date DEFAULT NULL,
  `address` varchar(255) DEFAULT '',
  `remark` varchar(500) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_household` (`household_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Table structure for table `disabled_persons`
--

DROP TABLE IF EXISTS `disabled_persons`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `disabled_persons` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `resident_id` int(11) DEFAULT NULL,
  `name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `gender` varchar(8) DEFAULT '',
  `disability_type` varchar(64) DEFAULT '',
  `disability_level` varchar(64) DEFAULT '',
  `certificate_no` varchar(64) DEFAULT '',
  `nursing_amount` decimal(12,2) DEFAULT NULL,
  `living_amount` decimal(12,2) DEFAULT NULL,
  `address` varchar(255) DEFAULT '',
  `remark` varchar(500) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_resident` (`resident_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Table structure for table `village_groups`
--

DROP TABLE IF EXISTS `village_groups`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `village_groups` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `name` varchar(64) DEFAULT '',
  `code` varchar(32) DEFAULT '',
  `leader_name` varchar(64) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `remark` varchar(500) DEFAULT '',
  `sort_order` int(11) DEFAULT 0,
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  `updated_at` datetime DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Table structure for table `grids`
--

DROP TABLE IF EXISTS `grids`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `grids` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `name` varchar(64) DEFAULT '',
  `code` varchar(32) DEFAULT '',
  `buildings` text DEFAULT NULL,
  `remark` varchar(500) DEFAULT '',
  `leader_user_id` int(11) DEFAULT NULL,
  `leader_name` varchar(64) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Table structure for table `grid_buildings`
--

DROP TABLE IF EXISTS `grid_buildings`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `grid_buildings` (
  `grid_id` int(11) DEFAULT NULL,
  `building` varchar(128) DEFAULT '',
  UNIQUE KEY `uk_grid_buildings_grid_building` (`grid_id`,`building`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Table structure for table `grid_staff`
--

DROP TABLE IF EXISTS `grid_staff`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `grid_staff` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `grid_id` int(11) DEFAULT NULL,
  `user_id` int(11) DEFAULT NULL,
  `is_leader` tinyint(1) DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_grid_staff_grid_user` (`grid_id`,`user_id`),
  KEY `idx_user` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Table structure for table `disputes`
--

DROP TABLE IF EXISTS `disputes`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `disputes` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `title` varchar(255) DEFAULT '',
  `category` varchar(64) DEFAULT '',
  `status` varchar(32) DEFAULT '',
  `household_id` int(11) DEFAULT NULL,
  `resident_id` int(11) DEFAULT NULL,
  `grid_id` int(11) DEFAULT NULL,
  `contact_name` varchar(64) DEFAULT '',
  `contact_phone` varchar(64) DEFAULT '',
  `content` text DEFAULT NULL,
  `result` text DEFAULT NULL,
  `handler_name` varchar(64) DEFAULT '',
  `user_id` int(11) DEFAULT NULL,
  `occur_date` date DEFAULT NULL,
  `close_date` date DEFAULT NULL,
  `remark` varchar(500) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_household` (`household_id`),
  KEY `idx_grid` (`grid_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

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

--
-- Table structure for table `notices`
--

DROP TABLE IF EXISTS `notices`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `notices` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `title` varchar(255) DEFAULT '',
  `content` text DEFAULT NULL,
  `is_pinned` tinyint(1) DEFAULT 0,
  `status` varchar(32) DEFAULT '',
  `user_id` int(11) DEFAULT NULL,
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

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

--
-- Table structure for table `change_logs`
--

DROP TABLE IF EXISTS `change_logs`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `change_logs` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `entity_type` varchar(32) DEFAULT '',
  `entity_id` int(11) DEFAULT NULL,
  `action` varchar(32) DEFAULT '',
  `field_name` varchar(64) DEFAULT '',
  `old_value` text DEFAULT NULL,
  `new_value` text DEFAULT NULL,
  `detail` text DEFAULT NULL,
  `user_id` int(11) DEFAULT NULL,
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_entity` (`entity_type`,`entity_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Table structure for table `op_logs`
--

DROP TABLE IF EXISTS `op_logs`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `op_logs` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `user_id` int(11) DEFAULT NULL,
  `action` varchar(32) DEFAULT '',
  `target_type` varchar(64) DEFAULT '',
  `target_id` int(11) DEFAULT NULL,
  `detail` varchar(500) DEFAULT '',
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_created` (`created_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Table structure for table `app_settings`
--

DROP TABLE IF EXISTS `app_settings`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `app_settings` (
  `k` varchar(64) NOT NULL,
  `v` mediumtext DEFAULT NULL,
  PRIMARY KEY (`k`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Table structure for table `resident_links`
--

DROP TABLE IF EXISTS `resident_links`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!50503 SET character_set_client = utf8mb4 */;
CREATE TABLE `resident_links` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `household_id` int(11) DEFAULT NULL,
  `resident_id` int(11) DEFAULT NULL,
  `related_id` int(11) DEFAULT NULL,
  `relation` varchar(32) DEFAULT '',
  `remark` varchar(500) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_resident` (`resident_id`),
  KEY `idx_related` (`related_id`),
  KEY `idx_household` (`household_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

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
