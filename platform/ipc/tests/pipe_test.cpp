// Named pipe tests.
