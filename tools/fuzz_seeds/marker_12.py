quorvel_pyimport(module=m(), names=(x,))
quorvel_pyimport(module=json)
quorvel_comment("note")
def f(a, *, b__quorvel_param_hole__):
    quorvel_hole(h)
    for i in quorvel_for():
        pass
    else:
        pass
    y = quorvel_ref(name)
    z = quorvel_ref("p.q")._
