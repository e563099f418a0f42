// An empty program: a layer is linked into it whole, with only the libraries it declares, so
// that any symbol it takes from a layer it does not declare fails the link.
int main() {
    return 0;
}
