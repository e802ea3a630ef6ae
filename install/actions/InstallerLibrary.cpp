// The installer library's own file: every custom action and the exported
// Defrag functions come in from their archives whole; loading and
// unloading the library does nothing.
