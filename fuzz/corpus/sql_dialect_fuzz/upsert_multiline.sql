INSERT INTO s (k , v)
 VALUES (%s,%s)
 ON DUPLICATE KEY UPDATE `v`=VALUES(`v`), n = n + 1