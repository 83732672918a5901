// The twin's own JavaScript for the runtime (linked with --js-library).
//
// With Asyncify the runtime's fd_sync waits for an in-memory file system's
// syncfs, which the twin's real files (NODERAWFS) do not have: it would fail
// on every save. Here it is as in a build without Asyncify, answering at once.
mergeInto(LibraryManager.library, {
  fd_sync__sig: 'ii',
  fd_sync: function (fd) {
    try {
      var stream = SYSCALLS.getStreamFromFD(fd);
      if (stream.stream_ops && stream.stream_ops.fsync) return -stream.stream_ops.fsync(stream);
      return 0;
    } catch (e) {
      if (typeof FS == 'undefined' || !(e instanceof FS.ErrnoError)) throw e;
      return e.errno;
    }
  },
});
