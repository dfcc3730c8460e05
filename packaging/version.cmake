# Copies a man page or the changelog into the build, with @VERSION@ replaced by the project's.
configure_file(${IN} ${OUT} @ONLY)
