# Placeholder until the page and kit are embedded.
add_library(corvane_assets INTERFACE)
