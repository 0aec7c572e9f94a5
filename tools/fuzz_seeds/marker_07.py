quorvel_comment('c')
with quorvel_hole(slot) as quorvel_fallback:
    z = 0
for i in r:
    quorvel_hole(loop)
