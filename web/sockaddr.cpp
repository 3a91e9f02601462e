/* IPv4 socket addresses from and to host byte order, and the multicast group
 * join; used by the web client, the TFTP server and the recovery exchange. */
#include "shell/shell.h"
#include "web.h"

/* An address of 0 means any local address. */
void fill_sockaddr(DWORD address, WORD port, struct sockaddr_in *sa)
{
    memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = address != 0 ? htonl(address) : INADDR_ANY;
    sa->sin_port = htons(port);
}

void read_sockaddr(const struct sockaddr_in *sa, DWORD *address, WORD *port)
{
    *address = ntohl(sa->sin_addr.s_addr);
    *port = ntohs(sa->sin_port);
}

/* Joins the dotted group on the interface of localAddress (host order): 1
 * when joined, 0 when the socket layer refused (its code is left for
 * WSAGetLastError). */
int join_multicast_group(SOCKET sock, DWORD localAddress, const char *group)
{
    struct ip_mreq mreq;
    memset(&mreq, 0, sizeof mreq);
    mreq.imr_multiaddr.s_addr = inet_addr(group);
    mreq.imr_interface.s_addr = htonl(localAddress);
    if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, (const char *)&mreq, sizeof mreq) != 0) {
        trace("setsockopt IP_ADD_MEMBERSHIP failed: %d\n", WSAGetLastError());
        return 0;
    }
    return 1;
}
