-- StorageArea of the Spider engine, split by KEY (uuid) over three other
-- MariaDB servers, one partition on each (Spider refuses one on its own
-- server). Needs Debian's mariadb-plugin-spider and, once, as an administrator:
--   INSTALL SONAME 'ha_spider';
-- Each operation of the plug-in touches one row, so one server: no commit
-- across servers is needed. Back up each server on its own.

-- 1. On each shard server, in the database named below:
--      CREATE TABLE StorageArea(
--             uuid VARCHAR(64) NOT NULL PRIMARY KEY,
--             content LONGBLOB NOT NULL,
--             type INTEGER NOT NULL);
--    The key matters: the one declared below is not enforced by Spider.

-- 2. On the Spider server (CREATE SERVER needs the right FEDERATED ADMIN or SUPER):
CREATE SERVER shard_1 FOREIGN DATA WRAPPER mysql
       OPTIONS (HOST 'shard1.example.org', PORT 3306, USER 'tolvane', PASSWORD '<password on shard 1>', DATABASE 'tolvane');
CREATE SERVER shard_2 FOREIGN DATA WRAPPER mysql
       OPTIONS (HOST 'shard2.example.org', PORT 3306, USER 'tolvane', PASSWORD '<password on shard 2>', DATABASE 'tolvane');
CREATE SERVER shard_3 FOREIGN DATA WRAPPER mysql
       OPTIONS (HOST 'shard3.example.org', PORT 3306, USER 'tolvane', PASSWORD '<password on shard 3>', DATABASE 'tolvane');

CREATE TABLE StorageArea(
       uuid VARCHAR(64) NOT NULL PRIMARY KEY,
       content LONGBLOB NOT NULL,
       type INTEGER NOT NULL)
       ENGINE=SPIDER COMMENT='wrapper "mysql", table "StorageArea"'
       PARTITION BY KEY (uuid) (
         PARTITION p1 COMMENT = 'srv "shard_1"',
         PARTITION p2 COMMENT = 'srv "shard_2"',
         PARTITION p3 COMMENT = 'srv "shard_3"');
