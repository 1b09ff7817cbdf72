-- StorageArea split by the hash of the uuid over three PostgreSQL servers:
-- one partition here, one on each of two other servers as a foreign table
-- (postgres_fdw, in Debian's postgresql-15). Each operation of the plug-in
-- touches one row, so one server: no commit across servers is needed.

-- 1. On each shard server, in the database named below, as its owner:
--      CREATE TABLE StorageArea(
--             uuid VARCHAR(64) NOT NULL PRIMARY KEY,
--             content BYTEA NOT NULL,
--             type INTEGER NOT NULL);
--    The key matters: the main server cannot have one over foreign partitions,
--    so each shard's own keeps a uuid stored once.

-- 2. On the main server, as a superuser:
CREATE EXTENSION postgres_fdw;
GRANT USAGE ON FOREIGN DATA WRAPPER postgres_fdw TO tolvane;

-- 3. On the main server, as tolvane. The time-outs are libpq's, for the
--    connection to the shard; keep them below the plug-in's OperationTimeout.
CREATE TABLE StorageArea(
       uuid VARCHAR(64) NOT NULL,
       content BYTEA NOT NULL,
       type INTEGER NOT NULL) PARTITION BY HASH (uuid);

CREATE TABLE StorageArea_0 PARTITION OF StorageArea (PRIMARY KEY (uuid))
       FOR VALUES WITH (MODULUS 3, REMAINDER 0);

CREATE SERVER shard_1 FOREIGN DATA WRAPPER postgres_fdw
       OPTIONS (host 'shard1.example.org', port '5432', dbname 'tolvane', sslmode 'verify-full',
                connect_timeout '10', keepalives_idle '30', keepalives_interval '5', keepalives_count '3');
CREATE USER MAPPING FOR tolvane SERVER shard_1 OPTIONS (user 'tolvane', password '<password on shard 1>');
CREATE FOREIGN TABLE StorageArea_1 PARTITION OF StorageArea
       FOR VALUES WITH (MODULUS 3, REMAINDER 1) SERVER shard_1 OPTIONS (table_name 'storagearea');

CREATE SERVER shard_2 FOREIGN DATA WRAPPER postgres_fdw
       OPTIONS (host 'shard2.example.org', port '5432', dbname 'tolvane', sslmode 'verify-full',
                connect_timeout '10', keepalives_idle '30', keepalives_interval '5', keepalives_count '3');
CREATE USER MAPPING FOR tolvane SERVER shard_2 OPTIONS (user 'tolvane', password '<password on shard 2>');
CREATE FOREIGN TABLE StorageArea_2 PARTITION OF StorageArea
       FOR VALUES WITH (MODULUS 3, REMAINDER 2) SERVER shard_2 OPTIONS (table_name 'storagearea');
