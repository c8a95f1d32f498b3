// floor.c - the line-rate benchmark's kernel floor: the system calls that q7's relaying item cannot do
// without, and no other work. It reads like q7's UDP input (an IPv4 socket bound to the item's address,
// the sender's address and the drop counter asked for with every datagram, recvmmsg waiting for one and
// taking up to 32) and sends like q7's transmit action (an IPv6 socket bound to an address of the
// interface and left unconnected, since peers answer to its port; one sendmmsg per read to the group).
// Its CPU time per packet against the reference relay's is what the kernel alone costs more for the road
// q7 must take (IPv6 multicast, an unconnected sender, the sender's address).
//
//   floor IN_ADDR IN_PORT INTERFACE OUT_ADDR GROUP PORT RCVBUF
//
//   cc -O2 -o floor floor.c
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { BATCH = 32, BYTES = 2048 };

static volatile sig_atomic_t stop;
static void on_signal(int sig) { (void)sig; stop = 1; }

static void option(int fd, int level, int name, int value, const char *what) {
    if (setsockopt(fd, level, name, &value, sizeof value) != 0) { perror(what); exit(1); }
}

int main(int argc, char **argv) {
    if (argc != 8) {
        fprintf(stderr, "usage: %s IN_ADDR IN_PORT INTERFACE OUT_ADDR GROUP PORT RCVBUF\n", argv[0]);
        return 2;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    const int index = (int)if_nametoindex(argv[3]);
    if (index == 0) { fprintf(stderr, "no interface %s\n", argv[3]); return 2; }

    int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET6, SOCK_DGRAM, 0);
    if (rx < 0 || tx < 0) { perror("socket"); return 1; }
    option(rx, IPPROTO_IP, IP_MULTICAST_ALL, 0, "IP_MULTICAST_ALL");
    option(rx, SOL_SOCKET, SO_RXQ_OVFL, 1, "SO_RXQ_OVFL");
    const int rcvbuf = atoi(argv[7]);
    if (setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
        option(rx, SOL_SOCKET, SO_RCVBUF, rcvbuf, "SO_RCVBUF");
    // Both of q7's sockets ask for buffers of the same size either way.
    for (int i = 0; i < 2; i++) {
        const int fd = i == 0 ? rx : tx;
        if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
            option(fd, SOL_SOCKET, SO_SNDBUF, rcvbuf, "SO_SNDBUF");
        if (fd == tx && setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
            option(fd, SOL_SOCKET, SO_RCVBUF, rcvbuf, "SO_RCVBUF");
    }
    struct sockaddr_in in = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[2]))};
    if (inet_pton(AF_INET, argv[1], &in.sin_addr) != 1) { fprintf(stderr, "bad IN_ADDR\n"); return 2; }
    if (bind(rx, (struct sockaddr *)&in, sizeof in) != 0) { perror("bind"); return 1; }

    option(tx, IPPROTO_IPV6, IPV6_V6ONLY, 1, "IPV6_V6ONLY");
    option(tx, IPPROTO_IPV6, IPV6_MULTICAST_ALL, 0, "IPV6_MULTICAST_ALL");
    option(tx, SOL_SOCKET, SO_RXQ_OVFL, 1, "SO_RXQ_OVFL");
    option(tx, IPPROTO_IPV6, IPV6_MULTICAST_IF, index, "IPV6_MULTICAST_IF");
    struct sockaddr_in6 local = {.sin6_family = AF_INET6};
    if (inet_pton(AF_INET6, argv[4], &local.sin6_addr) != 1) { fprintf(stderr, "bad OUT_ADDR\n"); return 2; }
    if (bind(tx, (struct sockaddr *)&local, sizeof local) != 0) { perror("bind"); return 1; }
    struct sockaddr_in6 group = {.sin6_family = AF_INET6, .sin6_port = htons((unsigned short)atoi(argv[6]))};
    if (inet_pton(AF_INET6, argv[5], &group.sin6_addr) != 1) { fprintf(stderr, "bad GROUP\n"); return 2; }

    static char buffers[BATCH][BYTES];
    static struct sockaddr_storage senders[BATCH];
    static char control[BATCH][CMSG_SPACE(sizeof(unsigned))] __attribute__((aligned(8)));
    struct mmsghdr rm[BATCH], sm[BATCH];
    struct iovec riov[BATCH], siov[BATCH];
    memset(rm, 0, sizeof rm);
    memset(sm, 0, sizeof sm);
    for (int i = 0; i < BATCH; i++) {
        riov[i].iov_base = buffers[i];
        riov[i].iov_len = BYTES;
        rm[i].msg_hdr.msg_iov = &riov[i];
        rm[i].msg_hdr.msg_iovlen = 1;
        rm[i].msg_hdr.msg_name = &senders[i];
        rm[i].msg_hdr.msg_control = control[i];
        siov[i].iov_base = buffers[i];
        sm[i].msg_hdr.msg_iov = &siov[i];
        sm[i].msg_hdr.msg_iovlen = 1;
        sm[i].msg_hdr.msg_name = &group;
        sm[i].msg_hdr.msg_namelen = sizeof group;
    }
    unsigned long long received = 0, sent = 0, failed = 0;
    while (!stop) {
        for (int i = 0; i < BATCH; i++) {
            rm[i].msg_hdr.msg_namelen = sizeof senders[i];
            rm[i].msg_hdr.msg_controllen = sizeof control[i];
        }
        int n = recvmmsg(rx, rm, BATCH, MSG_WAITFORONE | MSG_TRUNC, NULL);
        if (n < 0) {
            if (errno == EINTR) continue;
            perror("recvmmsg");
            break;
        }
        received += (unsigned)n;
        for (int i = 0; i < n; i++) siov[i].iov_len = rm[i].msg_len < BYTES ? rm[i].msg_len : BYTES;
        for (int off = 0; off < n;) {
            int s = sendmmsg(tx, sm + off, (unsigned)(n - off), MSG_DONTWAIT);
            if (s < 0) {
                if (errno == EINTR && !stop) continue;
                failed += (unsigned)(n - off);
                break;
            }
            sent += (unsigned)s;
            off += s;
        }
    }
    fprintf(stderr, "floor rx=%llu tx=%llu failed=%llu\n", received, sent, failed);
    return 0;
}
