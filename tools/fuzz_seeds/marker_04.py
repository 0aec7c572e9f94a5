quorvel_funcargs(k=2, m=h(3))
