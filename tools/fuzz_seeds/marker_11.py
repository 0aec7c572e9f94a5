def f(p__quorvel_param_hole__):
    quorvel_hole(b)
    y = quorvel_hole(e)
    g(*quorvel_hole(s))
    if a:
        pass
    elif quorvel_elif(c):
        pass
    quorvel_import(n)
    quorvel_bind_external(z)
