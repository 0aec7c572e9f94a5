quorvel_export(x__quorvel_arg__)
z = g(quorvel_insert(t, v))
quorvel_bind_external(b)
