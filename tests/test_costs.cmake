# Filled in from measured runs.
