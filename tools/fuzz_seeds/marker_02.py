quorvel_import(x)
y = x + 1
quorvel_hole(more)
