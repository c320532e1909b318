#pragma once

#include <pthread.h>

#include <cstdint>

// The layouts behind the mutex handles, shared with the condition wait.
struct BspMutex {
    pthread_mutex_t mutex;
};

struct BspCountedMutex {
    pthread_mutex_t mutex;
    uint32_t depth;
};

// Initialises a recursive mutex with the priority-inheritance protocol.
int BspInitRecursiveMutex(pthread_mutex_t* mutex);
