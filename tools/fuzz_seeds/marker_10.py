quorvel_insert(t, v)
