CREATE TABLE products(code TEXT, name TEXT, price TEXT);
INSERT INTO products VALUES('A-1','Crème brûlée','3.50');
INSERT INTO products VALUES('B;2','Say "hi", ok','10');
INSERT INTO products VALUES('C3',NULL,'0.99');
CREATE TABLE t(n INTEGER, label TEXT);
INSERT INTO t VALUES(42,'keep');
CREATE TABLE "x]; DROP TABLE t; --"(code TEXT);
INSERT INTO "x]; DROP TABLE t; --" VALUES('odd');
