def quorvel_elif():
    if c == 1:
        return 1
