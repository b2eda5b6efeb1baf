#include "schedule/job_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "filetest/filetest.h"
#include "hostfs/file_hold.h"

namespace quirn {

namespace {

// What stands at the path of a JOBS.CMD that FileExists refused: 0 when
// nothing does, else the host's error code that keeps it from being loaded.
// A plain file that FileExists could not test by its name (a blank inside
// the home folder's path) is loadable and gives 0 with `loadable` set.
int InspectRefusedFile(Platform& platform, const std::string& path, bool& loadable) {
  loadable = false;
  std::uint8_t attributes = 0;
  int error = platform.FileAttributes(path, attributes);
  if (error == ENOENT || error == ENOTDIR) return 0;
  if (error != 0) return error;
  if ((attributes & ~kAttrArchive) == 0) {
    loadable = true;
    return 0;
  }
  OwnedFile file(platform);
  error = file.OpenExisting(path);
  // Open, yet read-only: root may open what it must not replace.
  if (error == 0) error = EACCES;
  return error;
}

// Writes all of `count` bytes; 0 or the host's error code.
int WriteAll(Platform& platform, FileHandle handle, const void* bytes, std::size_t count) {
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  while (count > 0) {
    long n = platform.WriteFile(handle, at, count);
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) return ENOSPC;
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Reads the records after the table's last slot and the trailing fragment.
int ReadRest(Platform& platform, FileHandle handle, JobFile& file) {
  JobRecord record;
  RecordReader reader(platform, handle);
  for (;;) {
    long n = reader.Read(&record, kJobRecordBytes);
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) return 0;
    AddToStamp(file.stamp, &record, static_cast<std::size_t>(n));
    const char* bytes = reinterpret_cast<const char*>(&record);
    if (static_cast<std::size_t>(n) < kJobRecordBytes) {
      file.trailing.assign(bytes, static_cast<std::size_t>(n));
      return 0;
    }
    if (file.count < kJobFileTableSize) {
      file.records[file.count++] = record;
    } else {
      file.beyond.append(bytes, kJobRecordBytes);
    }
  }
}

// Opens JOBS.CMD for reading alone. A pipe would be read as an empty
// schedule, or for as long as its writer writes, a folder as nothing: both
// are refused as the editor refuses them, before any open. A missing file
// gives 0 with `present` false.
int OpenForReadingOnly(Platform& platform, const std::string& path, OwnedFile& jobs,
                       bool& present) {
  present = false;
  std::uint8_t attributes = 0;
  if (platform.FileAttributes(path, attributes) == 0 &&
      (attributes & (kAttrDirectory | kAttrSystem)) != 0) {
    present = true;
    return (attributes & kAttrDirectory) != 0 ? EISDIR : EACCES;
  }
  const int error = jobs.OpenForReading(path);
  if (error == ENOENT || error == ENOTDIR) return 0;
  present = true;
  return error;
}

}  // namespace

JobRecord JobFileRecord(const JobFile& file, std::size_t i) {
  if (i < static_cast<std::size_t>(file.count)) return file.records[i];
  JobRecord record;
  std::memcpy(static_cast<void*>(&record), file.beyond.data() + (i - file.count) * kJobRecordBytes,
              kJobRecordBytes);
  return record;
}

int LoadJobFile(Platform& platform, const std::string& path, JobFile& file) {
  file = JobFile{};
  if (!FileExists(platform, path)) {
    bool loadable = false;
    file.error = InspectRefusedFile(platform, path, loadable);
    file.present = file.error != 0;
    if (!loadable) return file.error;
  }
  file.present = true;
  OwnedFile jobs(platform);
  file.error = jobs.OpenExisting(path);
  if (file.error != 0) return file.error;
  // The stamp of the bytes the load reads, so the file is read once and a
  // later look compares with exactly what was loaded.
  file.error = BeginStamp(jobs.Handle(), file.stamp);
  if (file.error == 0) file.error = ReadRest(platform, jobs.Handle(), file);
  return file.error;
}

int OpenJobFileReader(Platform& platform, const std::string& path, JobFileReader& reader) {
  reader.reader.reset();
  reader.runCount = 0;
  reader.firstIndex = 0;
  reader.trailing.clear();
  reader.atEnd = false;
  reader.error = OpenForReadingOnly(platform, path, reader.file, reader.present);
  if (reader.error != 0 || !reader.present) {
    reader.atEnd = true;
    return reader.error;
  }
  if (!reader.run) reader.run = std::make_unique<JobRecord[]>(kJobFileRunRecords);
  reader.reader = std::make_unique<RecordReader>(platform, reader.file.Handle());
  return 0;
}

bool ReadJobRun(JobFileReader& reader) {
  reader.firstIndex += reader.runCount;
  reader.runCount = 0;
  if (reader.atEnd || reader.error != 0 || !reader.reader) return false;
  constexpr std::size_t kRunBytes = kJobFileRunRecords * kJobRecordBytes;
  const long n = reader.reader->Read(reader.run.get(), kRunBytes);
  if (n < 0) {
    reader.error = static_cast<int>(-n);
    return false;
  }
  const auto bytes = static_cast<std::size_t>(n);
  reader.runCount = bytes / kJobRecordBytes;
  if (bytes < kRunBytes) {
    // Fewer than asked: the end of the file, or an error that the next read
    // tells; the whole records before either are good.
    std::uint8_t probe = 0;
    const long more = reader.reader->Read(&probe, 1);
    if (more < 0) {
      reader.error = static_cast<int>(-more);
    } else {
      reader.atEnd = true;
      const char* at =
          reinterpret_cast<const char*>(reader.run.get()) + reader.runCount * kJobRecordBytes;
      reader.trailing.assign(at, bytes % kJobRecordBytes);
    }
  }
  return reader.runCount > 0;
}

int RewindJobFileReader(JobFileReader& reader) {
  if (!reader.file.IsOpen()) return EBADF;
  Platform& platform = *reader.platform;
  reader.runCount = 0;
  reader.firstIndex = 0;
  reader.trailing.clear();
  reader.atEnd = false;
  reader.error = platform.SeekFile(reader.file.Handle(), 0);
  if (reader.error == 0)
    reader.reader = std::make_unique<RecordReader>(platform, reader.file.Handle());
  return reader.error;
}

int BeginJobFileWrite(Platform& platform, const std::string& path, JobFileWrite& write) {
  write.platform = &platform;
  write.replace = PendingReplace(platform);
  write.records.reset();
  const int error = write.replace.Begin(path);
  if (error == 0) write.records = std::make_unique<RecordWriter>(platform, write.replace.Handle());
  return error;
}

int WriteJobFileBytes(JobFileWrite& write, std::string_view bytes) {
  if (!write.replace.IsActive()) return EBADF;
  if (int error = write.records->FlushError(); error != 0) return error;
  return WriteAll(*write.platform, write.replace.Handle(), bytes.data(), bytes.size());
}

long WriteJobRecord(JobFileWrite& write, const JobRecord& record) {
  if (!write.replace.IsActive()) return -EBADF;
  return write.records->Write(&record, kJobRecordBytes);
}

JobRecord* PlaceJobRecord(JobFileWrite& write) {
  if (!write.replace.IsActive()) return nullptr;
  return reinterpret_cast<JobRecord*>(write.records->Place(kJobRecordBytes));
}

long FlushJobRecords(JobFileWrite& write) {
  if (!write.replace.IsActive()) return -EBADF;
  return write.records->Flush();
}

int CommitJobFileWrite(JobFileWrite& write) {
  if (write.replace.IsActive()) {
    if (int error = write.records->FlushError(); error != 0) {
      write.replace.Abort();
      return error;
    }
  }
  return write.replace.Commit();
}

void AbandonJobFileWrite(JobFileWrite& write) { write.replace.Abort(); }

int SaveJobFile(Platform& platform, const std::string& path, const JobRecord* records, int count,
                std::string_view beyond, std::string_view trailing) {
  JobFileWrite write(platform);
  int error = BeginJobFileWrite(platform, path, write);
  if (error != 0) return error;
  error =
      WriteJobFileBytes(write, std::string_view(reinterpret_cast<const char*>(records),
                                                static_cast<std::size_t>(count) * kJobRecordBytes));
  if (error == 0) error = WriteJobFileBytes(write, beyond);
  if (error == 0) error = WriteJobFileBytes(write, trailing);
  if (error != 0) return error;  // abandoned with `write`
  return CommitJobFileWrite(write);
}

int LockScheduleFolder(Platform& platform, std::string_view homeDir, OwnedFile& lock) {
  if (int error = lock.OpenOwnLockFile(homeDir, kScheduleLockName); error != 0) return error;
  if (!lock.IsOpen()) return 0;  // a folder nothing can be written in
  if (int error = platform.LockFile(lock.Handle()); error != 0) {
    lock.Close();
    return error;
  }
  return 0;
}

}  // namespace quirn
