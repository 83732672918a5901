# Placeholder until the handheld side exists.
