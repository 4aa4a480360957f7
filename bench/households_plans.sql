-- The statements of GET /api/households and of the household dossier as
-- api/core/households.cpp sends them to SQLite (after adapt_sql: CAST AS
-- INTEGER, values bound), for households_vs_residents.sh to print their
-- EXPLAIN QUERY PLAN and time on a register the server has already served
-- (so its schema upkeep made the indexes). Keep them in step with the code.
-- Each statement follows a "-- name" line. :hid is a household id, :mids its
-- residents' ids, :ids the 200 ids of a page, :q a name search pattern.

-- list count, no filter
SELECT COUNT(*) AS n FROM households h WHERE h.deleted_at IS NULL;

-- list count, name search
SELECT COUNT(*) AS n FROM households h LEFT JOIN houses ho ON ho.id = h.house_id
LEFT JOIN village_groups g ON g.id = h.group_id WHERE h.deleted_at IS NULL AND (h.household_no LIKE :q
OR h.head_name LIKE :q OR ho.address LIKE :q OR ho.room_no LIKE :q OR h.actual_address LIKE :q OR g.name LIKE :q);

-- list group keys distinct
SELECT COUNT(*) AS n FROM (SELECT 1 AS one FROM village_groups
GROUP BY COALESCE(sort_order, 999999), CAST(name AS INTEGER), name HAVING COUNT(*) > 1) d;

-- list page ids, walk, no filter, page 50
SELECT h.id FROM village_groups g CROSS JOIN households h ON h.group_id = g.id
LEFT JOIN houses ho ON ho.id = h.house_id WHERE h.deleted_at IS NULL
ORDER BY COALESCE(g.sort_order, 999999), CAST(g.name AS INTEGER), g.name, g.id, COALESCE(h.household_no, ''), h.id
LIMIT 200 OFFSET 9800;

-- list page ids, walk, name search, page 1
SELECT h.id FROM village_groups g CROSS JOIN households h ON h.group_id = g.id
LEFT JOIN houses ho ON ho.id = h.house_id WHERE h.deleted_at IS NULL AND (h.household_no LIKE :q
OR h.head_name LIKE :q OR ho.address LIKE :q OR ho.room_no LIKE :q OR h.actual_address LIKE :q OR g.name LIKE :q)
ORDER BY COALESCE(g.sort_order, 999999), CAST(g.name AS INTEGER), g.name, g.id, COALESCE(h.household_no, ''), h.id
LIMIT 200 OFFSET 0;

-- list page ids, full order (past the grouped households), last page
SELECT h.id FROM households h LEFT JOIN houses ho ON ho.id = h.house_id
LEFT JOIN village_groups g ON g.id = h.group_id WHERE h.deleted_at IS NULL
ORDER BY CASE WHEN g.id IS NULL THEN 1 ELSE 0 END, COALESCE(g.sort_order, 999999), CAST(g.name AS INTEGER), g.name,
COALESCE(h.household_no, ''), h.id LIMIT 200 OFFSET 28400;

-- list page rows
SELECT h.*, ho.address AS house_address, ho.building, ho.unit, ho.room_no, g.name AS group_name, g.code AS group_code
FROM households h LEFT JOIN houses ho ON ho.id = h.house_id LEFT JOIN village_groups g ON g.id = h.group_id
WHERE h.id IN (:ids);

-- list member counts
SELECT r.household_id, COUNT(*) AS n FROM residents r WHERE r.household_id IN (:ids) AND +r.deleted_at IS NULL
AND +COALESCE(NULLIF(r.life_status, ''), '在世') = '在世' GROUP BY r.household_id;

-- list dibao roster (tekun alike)
SELECT household_id FROM dibao_households WHERE household_id IN (:ids);

-- dossier household
SELECT h.*, ho.address AS house_address, ho.building, ho.unit, ho.room_no, g.name AS group_name, g.code AS group_code,
ho.remark AS house_remark FROM households h LEFT JOIN houses ho ON ho.id = h.house_id
LEFT JOIN village_groups g ON g.id = h.group_id WHERE h.id = :hid AND h.deleted_at IS NULL;

-- dossier tags (tekun alike)
SELECT 1 AS x FROM dibao_households WHERE household_id = :hid LIMIT 1;

-- dossier house
SELECT * FROM houses WHERE id = :hid;

-- dossier members
SELECT r.* FROM residents r WHERE r.household_id = :hid AND r.deleted_at IS NULL
AND COALESCE(NULLIF(r.life_status, ''), '在世') = '在世' ORDER BY CASE WHEN r.relation = '户主' THEN 0 ELSE 1 END, r.id;

-- dossier member tags (party members and disabled alike)
SELECT * FROM veterans WHERE resident_id IN (:mids) ORDER BY id;

-- dossier deceased members
SELECT r.* FROM residents r WHERE r.last_household_id = :hid AND r.deleted_at IS NULL AND r.life_status = '去世'
ORDER BY r.death_date DESC, r.id DESC;

-- dossier roster row (tekun alike)
SELECT * FROM dibao_households WHERE household_id = :hid ORDER BY id LIMIT 1;

-- dossier visits
SELECT v.*, r.name AS resident_name, u.display_name AS operator_name FROM visit_records v
LEFT JOIN residents r ON r.id = v.resident_id LEFT JOIN users u ON u.id = v.user_id WHERE v.household_id = :hid
ORDER BY v.visit_date DESC, v.id DESC LIMIT 50;

-- dossier attachments
SELECT a.*, u.display_name AS operator_name FROM attachments a LEFT JOIN users u ON u.id = a.user_id
WHERE a.entity_type = 'household' AND a.entity_id = :hid ORDER BY a.id DESC;

-- dossier changes
SELECT c.*, u.display_name, u.username FROM change_logs c LEFT JOIN users u ON u.id = c.user_id
WHERE (c.entity_type = 'household' AND c.entity_id = :hid) OR (c.entity_type = 'resident' AND c.entity_id IN
(SELECT id FROM residents WHERE household_id = :hid UNION SELECT id FROM residents WHERE last_household_id = :hid))
ORDER BY c.id DESC LIMIT 80;
