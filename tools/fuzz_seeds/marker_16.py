match v:
    case [x, *rest]:
        quorvel_hole(case_body)
    case _:
        pass
