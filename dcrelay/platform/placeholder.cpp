// placeholder so that the core library has a source until the console lands
namespace dcrelay { int placeholder_core() { return 0; } }
