// Who may use the files a book's folder shares among its users (the lock
// file and the change counters): those who may write the book's tables.
// Whoever makes one of them gives it to them here, so that the first
// opening of a book (root's backup job, or a member of the group) leaves
// nothing that keeps the tables' owner or another writer out.
#pragma once

#include <string>
#include <sys/stat.h>

namespace kvx {

// The status of a table data file of the folder (`nativeFolder` with its
// delimiter, files ending in `dataExtension`, ignoring case): a regular
// file of one name, preferring one that carries a write bit. False when
// the folder holds none.
bool BookDataFileStatus(const std::string& nativeFolder, const std::string& dataExtension, struct stat& found);

// Gives the shared file open at `fd`, which this user has just made in the
// folder, to the writers of the book's tables (those of BookDataFileStatus):
// root hands it to the tables' owner and group; anyone else gives it the
// tables' group where he belongs to it. The file takes the group and
// others' write bits (with their read bits) that the tables' data file
// carries, so that everyone who may write a table may use it, and nobody
// else gains a write. Nothing where the folder holds no table. Failures
// leave the file as it was made.
void ShareWithBookWriters(int fd, const std::string& nativeFolder, const std::string& dataExtension);

} // namespace kvx
