// The engine's side of the WebAssembly build's compiled code
// (NativeWasm.cpp): compiling a module that imports this program's memory,
// and putting its function in this program's table of functions, or taking
// it out again.
mergeInto(LibraryManager.library, {
  // The function's index in the table, or 0 when the engine refuses the module.
  // (addFunction and removeFunction are part of the runtime in every build.)
  marigold_wasm_load: function (bytes, length) {
    try {
      var module = new WebAssembly.Module(HEAPU8.slice(bytes, bytes + length));
      var instance = new WebAssembly.Instance(module, { env: { memory: wasmMemory } });
      return addFunction(instance.exports.run, 'vii');
    } catch (error) {
      return 0;
    }
  },
  marigold_wasm_unload: function (index) {
    removeFunction(index);
  },
});
