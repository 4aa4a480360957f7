CREATE TABLE t (
  `a` int NOT NULL AUTO_INCREMENT,
  PRIMARY KEY (`a`)
);
; ;
