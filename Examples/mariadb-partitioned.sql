-- StorageArea split by KEY (uuid) into 17 partitions on one MariaDB server,
-- each an InnoDB tablespace of its own. Take an odd number of partitions:
-- MariaDB's KEY hash spreads the server's hexadecimal uuids unevenly over an
-- even number (4000 uuids over 4 partitions: 674, 1165, 661 and 1500; with
-- utf8mb4_general_ci, 1238, 0, 2762 and 0; over 6: 409 to 907), evenly over
-- 5, 7 or 17.
CREATE TABLE StorageArea(
       uuid VARCHAR(64) NOT NULL PRIMARY KEY,
       content LONGBLOB NOT NULL,
       type INTEGER NOT NULL) PARTITION BY KEY (uuid) PARTITIONS 17;

-- GRANT SELECT, INSERT, DELETE ON StorageArea TO the plug-in's user.
