INSERT IGNORE INTO group_members (group_id, resident_id) SELECT %s, id FROM residents WHERE id IN (%s, %s, %s, %s)
