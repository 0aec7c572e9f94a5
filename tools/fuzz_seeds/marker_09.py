x = quorvel_ref('a').quorvel_v
f(quorvel_keep(n))
