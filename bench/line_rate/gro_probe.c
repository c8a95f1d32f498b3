// What the kernel's receive offload (UDP_GRO) makes of the sender's stream on q7's input road: a socket
// bound as q7's input is (IPv4, v0's address) that takes coalesced buffers whole and counts them. It reads
// until SIGTERM and prints "gro_probe buffers=N coalesced=N datagrams=N" on stderr: the buffers read, those
// the kernel coalesced from several datagrams of one sender, and the datagrams in all (a coalesced buffer
// split at its segment length).
//
//   gro_probe IN_ADDR IN_PORT RCVBUF
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { BATCH = 32, BYTES = 65536 };

static volatile sig_atomic_t stop;
static void on_signal(int sig) { (void)sig; stop = 1; }

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s IN_ADDR IN_PORT RCVBUF\n", argv[0]);
        return 2;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;  /* no SA_RESTART: the read returns */
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    const int rx = socket(AF_INET, SOCK_DGRAM, 0);
    if (rx < 0) { perror("socket"); return 1; }
    const int one = 1, rcvbuf = atoi(argv[3]);
    if (setsockopt(rx, SOL_UDP, UDP_GRO, &one, sizeof one) != 0) { perror("UDP_GRO"); return 1; }
    if (setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
        setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    struct sockaddr_in in = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[2]))};
    if (inet_pton(AF_INET, argv[1], &in.sin_addr) != 1) { fprintf(stderr, "bad IN_ADDR\n"); return 2; }
    if (bind(rx, (struct sockaddr *)&in, sizeof in) != 0) { perror("bind"); return 1; }

    static char buffers[BATCH][BYTES];
    static char control[BATCH][CMSG_SPACE(sizeof(int))] __attribute__((aligned(8)));
    struct mmsghdr rm[BATCH];
    struct iovec riov[BATCH];
    memset(rm, 0, sizeof rm);
    for (int i = 0; i < BATCH; i++) {
        riov[i].iov_base = buffers[i];
        riov[i].iov_len = BYTES;
        rm[i].msg_hdr.msg_iov = &riov[i];
        rm[i].msg_hdr.msg_iovlen = 1;
        rm[i].msg_hdr.msg_control = control[i];
    }
    unsigned long long read = 0, coalesced = 0, datagrams = 0;
    while (!stop) {
        for (int i = 0; i < BATCH; i++) rm[i].msg_hdr.msg_controllen = sizeof control[i];
        const int n = recvmmsg(rx, rm, BATCH, MSG_WAITFORONE, NULL);
        if (n < 0) {
            if (errno == EINTR) continue;
            perror("recvmmsg");
            break;
        }
        for (int i = 0; i < n; i++) {
            unsigned segment = 0;
            for (struct cmsghdr *c = CMSG_FIRSTHDR(&rm[i].msg_hdr); c; c = CMSG_NXTHDR(&rm[i].msg_hdr, c))
                if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
                    int value;
                    memcpy(&value, CMSG_DATA(c), sizeof value);
                    segment = value > 0 ? (unsigned)value : 0;
                }
            const unsigned length = rm[i].msg_len;
            read++;
            if (segment != 0 && segment < length) {
                coalesced++;
                datagrams += (length + segment - 1) / segment;
            } else {
                datagrams++;
            }
        }
    }
    fprintf(stderr, "gro_probe buffers=%llu coalesced=%llu datagrams=%llu\n", read, coalesced, datagrams);
    return 0;
}
