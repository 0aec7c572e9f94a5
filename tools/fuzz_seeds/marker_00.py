quorvel_pyimport(module=os)
def main(a, x__quorvel_param_hole__):
    quorvel_hole(body)
    return g(quorvel_hole(v), *quorvel_hole(args), **quorvel_hole(kw))
