/* The same OpenAL calls for the same tones as hanoi-tones, written as a plain
 * C program with no abstraction, error handling or teardown order of its own:
 * the baseline for start-up time, per-move overhead and memory.
 *   plain_openal DISCS */

#define _POSIX_C_SOURCE 200809L

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Indexed by [from][to] with pegs 1 to 3, so row 0, column 0 and the diagonal are never used by a
   legal move. A move from 1 to 3 sounds at 329.63 Hz. */
static const float FREQUENCIES[4][4] = {
    {0, 0, 0, 0}, {0, 0, 311.13f, 329.63f}, {0, 293.66f, 0, 493.88f}, {0, 392.0f, 261.63f, 0}};

/* The deadline is absolute, so going back to sleep after a signal does not lengthen the wait. Its
   nanoseconds have to be below one second, or the call fails each time and the loop never ends. */
static void sleep_until(const struct timespec *deadline) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, deadline, NULL) != 0) {
  }
}

/* One carry is enough, since both parts are below a second: 0.95 s plus 100 ms gives 1050000000
   ns, which becomes 1 s and 50000000 ns. */
static void add_ms(struct timespec *t, unsigned ms) {
  t->tv_sec += ms / 1000;
  t->tv_nsec += (long)(ms % 1000) * 1000000L;
  if (t->tv_nsec >= 1000000000L) {
    t->tv_sec += 1;
    t->tv_nsec -= 1000000000L;
  }
}

static void play(unsigned disc, int from, int to) {
  printf("Moving disc size %u/%u from %d to %d\n", disc, disc, from, to);
  /* Without the flush, lines written to a pipe would wait in the buffer and reach the reader long
     after their tones. */
  fflush(stdout);
  const float frequency = FREQUENCIES[from][to];
  /* Fractions are cut off at each step: disc 2 gives 106 ms and 4674 samples, disc 1 gives 75 ms
     and 3307. */
  const unsigned length = (unsigned)(sqrtf((float)disc) * 75.0f);
  const unsigned count = length * 44100u / 1000u;
  int16_t *samples = malloc(count * sizeof *samples + 1);
  const float two_pi = 6.2831855f;
  for (unsigned k = 0; k < count; ++k) {
    /* Storing each step in a float fixes the order of rounding, on which the exact samples depend. */
    float x = (float)k;
    x = two_pi * x;
    x = x * frequency;
    x = x / 44100.0f;
    samples[k] = (int16_t)(sinf(x) * 32767.0f);
  }
  ALuint source, buffer;
  alGenSources(1, &source);
  alGetError();
  alGenBuffers(1, &buffer);
  alGetError();
  alBufferData(buffer, AL_FORMAT_MONO16, samples, (ALsizei)(count * 2), 44100);
  alGetError();
  free(samples);
  alSourcei(source, AL_BUFFER, (ALint)buffer);
  alSourcePlay(source);
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  /* Both waits count from one clock reading, so waking late from the first does not push back the
     second. Disc 1 lasts 75 + 25 = 100 ms. */
  add_ms(&deadline, length);
  sleep_until(&deadline);
  add_ms(&deadline, length / 3);
  sleep_until(&deadline);
  /* The source goes first, because a buffer still attached to a source cannot be deleted. */
  alDeleteSources(1, &source);
  alDeleteBuffers(1, &buffer);
}

static void move_tower(unsigned n, int from, int to) {
  if (n == 0) {
    return;
  }
  /* The pegs 1, 2 and 3 add up to 6, so going from 1 to 3 leaves 2 as the spare. */
  const int spare = 6 - from - to;
  move_tower(n - 1, from, spare);
  play(n, from, to);
  move_tower(n - 1, spare, to);
}

int main(int argc, char **argv) {
  const unsigned discs = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 8;
  ALCdevice *device = alcOpenDevice(NULL);
  ALCcontext *context = alcCreateContext(device, NULL);
  alcMakeContextCurrent(context);
  const ALfloat position[] = {1, 4, 5}, velocity[] = {2.5f, 0, 0}, orientation[] = {0, 0, 1, 0, 1, 0};
  alListenerfv(AL_POSITION, position);
  alListenerfv(AL_VELOCITY, velocity);
  alListenerfv(AL_ORIENTATION, orientation);
  move_tower(discs, 1, 3);
  /* Let the device play out what it holds, as hanoi-tones does. */
  if (alcIsExtensionPresent(device, "ALC_SOFT_device_clock")) {
    LPALCGETINTEGER64VSOFT get_integer64;
    void *address = alcGetProcAddress(device, "alcGetInteger64vSOFT");
    /* Copies the bytes because ISO C defines no conversion from an object pointer to a function
       pointer. */
    memcpy(&get_integer64, &address, sizeof get_integer64);
    ALCint64SOFT latency = 0;
    get_integer64(device, ALC_DEVICE_LATENCY_SOFT, 1, &latency);
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    /* The latency is in nanoseconds and is split so that the deadline keeps its nanoseconds below
       one second. */
    deadline.tv_sec += latency / 1000000000;
    deadline.tv_nsec += latency % 1000000000;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    sleep_until(&deadline);
  }
  alcMakeContextCurrent(NULL);
  alcDestroyContext(context);
  alcCloseDevice(device);
  return 0;
}
