def quorvel_params(p, *, q=1): pass
