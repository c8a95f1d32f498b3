#!/usr/bin/perl
# Independent peer for the symmetric formats: Twofish-256 in CTR mode with a
# big-endian counter over all 16 bytes, and the password envelope (PBKDF2-
# HMAC-Whirlpool from openssl, 1000 iterations, 64-byte salt, counter masked
# with the seed's last 32 bytes).
#   ctr KEYHEX(32 bytes) COUNTERHEX(16 bytes) IN OUT
#   pwd-decrypt PASSWORDHEX SEEDFILE IN OUT
#   pwd-encrypt PASSWORDHEX IN OUT SEEDFILE      (draws its own 96-byte seed)
use strict;
use warnings;
use Crypt::Twofish;

sub slurp {
  open(my $f, '<:raw', $_[0]) or die "$_[0]: $!";
  local $/;
  my $d = <$f>;
  return defined $d ? $d : '';
}

sub spew {
  open(my $f, '>:raw', $_[0]) or die "$_[0]: $!";
  print $f $_[1];
  close($f) or die "$_[0]: $!";
}

sub ctr {
  my ($key, $counter, $data) = @_;
  die "key must be 32 bytes\n" unless length($key) == 32;
  die "counter must be 16 bytes\n" unless length($counter) == 16;
  my $cipher = Crypt::Twofish->new($key);
  my @n = unpack('C16', $counter);
  my $out = '';
  for (my $i = 0; $i < length($data); $i += 16) {
    my $stream = $cipher->encrypt(pack('C16', @n));
    my $chunk = substr($data, $i, 16);
    $out .= $chunk ^ substr($stream, 0, length($chunk));
    for (my $j = 15; $j >= 0; --$j) {
      $n[$j] = ($n[$j] + 1) & 0xFF;
      last if $n[$j];
    }
  }
  return $out;
}

sub password_key {
  my ($passwordHex, $seed) = @_;
  die "seed must be 96 bytes\n" unless length($seed) == 96;
  my $salt = unpack('H*', substr($seed, 0, 64));
  my $derived = `openssl kdf -provider legacy -provider default -keylen 64 -kdfopt digest:whirlpool -kdfopt hexpass:$passwordHex -kdfopt hexsalt:$salt -kdfopt iter:1000 PBKDF2`;
  die "openssl kdf failed\n" if $?;
  $derived =~ s/[^0-9A-Fa-f]//g;
  my $d = pack('H*', $derived);
  die "derived key must be 64 bytes\n" unless length($d) == 64;
  my $counter = substr($d, 32, 16) ^ substr($seed, 64, 16);
  return (substr($d, 0, 32), $counter);
}

my $mode = shift @ARGV // '';
if ($mode eq 'ctr') {
  my ($key, $counter, $in, $out) = @ARGV;
  spew($out, ctr(pack('H*', $key), pack('H*', $counter), slurp($in)));
} elsif ($mode eq 'pwd-decrypt') {
  my ($password, $seedFile, $in, $out) = @ARGV;
  my ($key, $counter) = password_key($password, slurp($seedFile));
  spew($out, ctr($key, $counter, slurp($in)));
} elsif ($mode eq 'pwd-encrypt') {
  my ($password, $in, $out, $seedFile) = @ARGV;
  my $seed = '';
  open(my $r, '<:raw', '/dev/urandom') or die "/dev/urandom: $!";
  read($r, $seed, 96) == 96 or die "short random read\n";
  close($r);
  my ($key, $counter) = password_key($password, $seed);
  spew($out, ctr($key, $counter, slurp($in)));
  spew($seedFile, $seed);
} else {
  die "usage: twofish_ctr.pl ctr|pwd-decrypt|pwd-encrypt ...\n";
}
