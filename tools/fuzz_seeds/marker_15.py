class C(quorvel_hole(base)):
    def m(self, x__quorvel_arg__):
        return quorvel_keep(x) + quorvel_ref(external=e)
