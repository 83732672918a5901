// The engine's side of the WebAssembly build's compiled code
// (NativeWasm.cpp): compiling a module that imports this program's memory
// and its function `host` (by its index in this program's table of
// functions: a call of it goes from module to module without JavaScript),
// and putting the module's function in that table, or taking it out again.
mergeInto(LibraryManager.library, {
  // The function's index in the table, or 0 when the engine refuses the module.
  // (addFunction, removeFunction and wasmTable are part of the runtime in
  // every build.)
  marigold_wasm_load: function (bytes, length, host) {
    try {
      var module = new WebAssembly.Module(HEAPU8.slice(bytes, bytes + length));
      var imports = { env: { memory: wasmMemory, host: wasmTable.get(host) } };
      var instance = new WebAssembly.Instance(module, imports);
      return addFunction(instance.exports.run, 'vii');
    } catch (error) {
      return 0;
    }
  },
  marigold_wasm_unload: function (index) {
    removeFunction(index);
  },
});
