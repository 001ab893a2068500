// placeholder so that the ui library has a source until the console lands
namespace dcrelay { int placeholder_ui() { return 0; } }
