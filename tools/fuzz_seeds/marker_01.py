def route(c):
    if c == 0:
        return 0
    elif quorvel_elif(cases):
        pass
    else:
        return -1
