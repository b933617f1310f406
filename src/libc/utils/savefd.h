#ifndef UTILS_SAVEFD_H
#define UTILS_SAVEFD_H

/* The process runners point the caller's own descriptors at pipes and files
 * while they start a program, and put them back afterwards. The saved
 * duplicates are kept at SAVE_MIN and above, where no digit operator of a
 * command line (0 to 9) reaches them, and close-on-exec, so that no program
 * inherits the caller's descriptor through a number the child does not
 * close. */
#define SAVE_MIN 10

/* What save_fd answers for a descriptor that is open but finds no free
 * number at SAVE_MIN or above: put back as closed, the caller would lose
 * it (its standard error, say), so the caller gives up instead. */
#define SAVE_NO_ROOM (-2)

/* save_fd: a close-on-exec duplicate of descriptor fd at SAVE_MIN or above.
 * Return: the duplicate; -1 when fd is not open, which a restore closes
 * again; SAVE_NO_ROOM, errno telling why, when it cannot be saved. */
int save_fd(int fd);

/* put_back_fd: makes fd what saved (from save_fd) stands for again and keeps
 * saved open for a later restore; with saved -1 fd is closed, as it was.
 * Return: fd, or -1 when the duplication failed. */
int put_back_fd(int fd, int saved);

/* restore_fd: as put_back_fd, and closes saved.
 * Return: fd, or -1 when the duplication failed. */
int restore_fd(int fd, int saved);

#endif
