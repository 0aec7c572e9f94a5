quorvel_funcargs(a, __quorvel_ph_0__=quorvel_import(x))
