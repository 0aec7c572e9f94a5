v = quorvel_ref('os.path')
w = quorvel_ref(external=e)
print(e)
