// The reader's exit as an exception: a test makes throw_exit the reader's exit handler, so that
// an input the reader gives up on ends in a READ_EXIT the test catches, not in the end of the
// test program.
#ifndef TESTS_READ_EXIT_H
#define TESTS_READ_EXIT_H

struct READ_EXIT {
    int status;
};

[[noreturn]] inline void throw_exit(int status)
{
    throw READ_EXIT{status};
}

#endif
