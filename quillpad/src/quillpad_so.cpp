// libquillpad.so is quillpad_core linked whole; this unit only gives the
// shared library target a source of its own.
