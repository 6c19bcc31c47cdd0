SELECT "a?" FROM t /* WHERE ? */ WHERE a = 1 OR b = ? -- tail
ORDER BY `x`